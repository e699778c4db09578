// The sound client: WAVE decoding (for `load` and for binaries inserted into a sound port) and
// the sound port, which hands sound objects to the platform's player.
#include "io/sound.hpp"

#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/object.hpp"
#include "io/port.hpp"
#include "io/scheme.hpp"
#include "platform/audio.hpp"

#include <cstring>
#include <string>

namespace vemla {

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void add_field(Context* c, const char* name, const Value* v) { context_append(c, intern(name), v); }

// The bytes of a binary! from its position to its tail.
void binary_range(const Value* v, const uint8_t** bytes, size_t* length) {
    const Series* s = v->p.series;
    int32_t from = v->index < 0 ? 0 : (v->index > s->length ? s->length : v->index);
    *bytes = s->bytes() + from;
    *length = size_t(s->length - from);
}

// An integer field of a sound taken as a signed 32-bit number, or `otherwise`.
int32_t int_field(const Value* sound, const char* name, int32_t otherwise) {
    const Value* v = object_field(sound, name);
    return v && v->type == T_INTEGER ? int32_t(v->p.integer) : otherwise;
}

// ---- the sound port ---------------------------------------------------------------------------

// A sound port holds nothing of the system's: the sound being played is the player's.  It is of
// the sound kind, a kind of port objects without a handle: the port layer hands its `insert`
// and `close` to the kind's table below.
void sound_open(Value* result, const Value* spec) {
    // Only a url! beginning with "sound://" (in any case) opens a sound port; a block naming
    // the scheme is the spec of a scheme no port kind has.
    std::string text = spec->type == T_URL ? value_file_text(spec).substr(0, 8) : std::string();
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
    if (text != "sound://") {
        plain_open_object(result);
        return;
    }
    Context* c = context_new(Root);
    Value none{}, v;
    value_word(&v, T_WORD, "sound");
    add_field(c, "scheme", &v);
    for (const char* name : {"host", "port-id", "user", "pass", "target", "path"})
        add_field(c, name, &none);
    add_field(c, "url", spec);
    for (const char* name : {"data", "state", "size", "status"}) add_field(c, name, &none);
    value_logic(&v, true);
    add_field(c, "__port", &v);
    value_word(&v, T_WORD, "sound");
    add_field(c, "__kind", &v);
    add_field(c, "locals", &none);
    value_object(result, c);
}

// Plays a sound object (or a WAVE binary, decoded first); anything else leaves the port alone.
// `state` becomes the play time in milliseconds (0 when none can be worked out), `data` the
// sound's own data value.
void sound_insert(Value* result, const Value* port, const Value* value) {
    *result = *port;
    Value sound;
    if (value->type == T_BINARY) {
        const uint8_t* bytes;
        size_t length;
        binary_range(value, &bytes, &length);
        if (!decode_wave(&sound, bytes, length)) return;
    } else if (value->type == T_OBJECT) {
        sound = *value;
    } else {
        return;
    }
    const Value* data = object_field(&sound, "data");
    int32_t rate = int_field(&sound, "rate", 0);
    int32_t channels = int_field(&sound, "channels", 1);
    int32_t bits = int_field(&sound, "bits", 16);
    const uint8_t* samples = nullptr;
    size_t length = 0;
    int64_t play_ms = 0;
    if (data && data->type == T_BINARY) {
        binary_range(data, &samples, &length);
        // 128 bits: channels × rate × bytes per sample can pass 64 bits for absurd fields.
        __int128 byte_rate = __int128(channels) * rate * (bits / 8);
        if (byte_rate > 0 && length > 0) play_ms = int64_t(__int128(length) * 1000 / byte_rate);
    }
    if (data) {
        if (Value* field = port_field(port, "data")) *field = *data;
    }
    if (Value* state = port_field(port, "state")) value_integer(state, play_ms);
    // The player copies the samples; it refuses formats it cannot play (rate 0 among them).
    if (length > 0) audio_play(samples, length, rate, channels, bits);
}

void sound_close(const Value* port) {
    audio_stop();
    if (Value* state = port_field(port, "state")) value_none(state);
}

bool sound_decode(Value* out, const uint8_t* bytes, size_t length) {
    return decode_wave(out, bytes, length);
}

const SchemeOps SOUND_SCHEME = {
    .name = "sound",
    .open = sound_open,
    .decode = sound_decode,
};

// The sound kind: its ports are objects without a handle.  A `wait` on one lets events run for
// as long as its `state` says (the play time), which the port layer's wait reads.
PortOps sound_port_ops() {
    PortOps ops;
    ops.name = "sound";
    ops.object_port = true;
    ops.insert_object = sound_insert;
    ops.close_object = sound_close;
    return ops;
}
const PortOps SOUND_PORT_OPS = sound_port_ops();

}  // namespace

bool decode_wave(Value* out, const uint8_t* b, size_t n) {
    if (n < 20 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
        return false;
    uint32_t channels = 0, rate = 0, bits = 16;
    const uint8_t* data = nullptr;
    size_t data_length = 0;
    for (size_t a = 12; a + 8 <= n;) {
        size_t size = le32(b + a + 4);
        if (size > n - a - 8) size = n - a - 8;  // a chunk running past the end is cut
        if (std::memcmp(b + a, "fmt ", 4) == 0 && size >= 16) {
            channels = le16(b + a + 10);
            rate = le32(b + a + 12);
            bits = le16(b + a + 22);
        } else if (std::memcmp(b + a, "data", 4) == 0) {
            data = b + a + 8;
            data_length = size;
        }
        a += 8 + size + (size & 1);  // chunks are padded to an even length
    }
    if (!data || int32_t(rate) <= 0 || channels == 0) return false;

    Context* c = context_new(Root);
    Value v;
    value_object(&v, c);
    add_field(c, "self", &v);  // a plain object, as `make object!` makes one
    value_word(&v, T_WORD, "sound");
    add_field(c, "type", &v);
    value_integer(&v, rate);
    add_field(c, "rate", &v);
    value_integer(&v, channels);
    add_field(c, "channels", &v);
    value_integer(&v, bits);
    add_field(c, "bits", &v);
    value_decimal(&v, 0.5);
    add_field(c, "volume", &v);
    value_binary(&v, data, data_length);
    add_field(c, "data", &v);
    value_object(out, c);
    return true;
}

void sound_init() {
    register_scheme(&SOUND_SCHEME);
    register_port_kind(&SOUND_PORT_OPS);
}

}  // namespace vemla
