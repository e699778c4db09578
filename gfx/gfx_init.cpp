// Plugging the graphics subsystem into the layers below it at start-up: the image codecs that
// load and save call.
#include "gfx/gfx_init.hpp"

#include "gfx/decode.hpp"
#include "gfx/png.hpp"
#include "platform/fs.hpp"
#include "core/typeops.hpp"

namespace vemla {

namespace {

// Writes the image as a PNG file; the file is replaced atomically (a temporary file, every
// write checked, synced, renamed), so a failure leaves any old file as it was.
bool write_png_file(const char* path, const Value* image) {
    if (image->type != T_IMAGE) return false;
    std::vector<std::vector<uint8_t>> chunks;
    if (!encode_png(image->p.image, &chunks)) return false;
    std::vector<FsPiece> pieces;
    pieces.reserve(chunks.size());
    for (const auto& c : chunks) pieces.push_back({c.data(), c.size()});
    return fs_replace_file(path, pieces.data(), pieces.size()) == 0;
}

}  // namespace

void gfx_init() {
    TypeOps& image = type_ops(T_IMAGE);
    image.decode = decode_image;
    image.save = write_png_file;
}

}  // namespace vemla
