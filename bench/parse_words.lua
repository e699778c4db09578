-- Count the words of a 1,000,000-word text by finding each space and copying the word before it,
-- then split the text at its spaces (the same text, built the same way, as parse_words.vm).
local vocabulary = {"alpha", "be", "crisp", "delta", "e", "foxtrot", "golf", "hotel", "in",
                    "juliet"}
local parts = {}
for i = 1, 1000000 do
    parts[#parts + 1] = vocabulary[i % 10 + 1]
    parts[#parts + 1] = " "
end
local text = table.concat(parts)
local count, pos = 0, 1
while true do
    local stop = string.find(text, " ", pos, true)
    if not stop then break end
    local w = string.sub(text, pos, stop - 1)
    pos = stop + 1
    count = count + 1
end
local pieces, start = {}, 1
while true do
    local stop = string.find(text, " ", start, true)
    if not stop then pieces[#pieces + 1] = string.sub(text, start); break end
    pieces[#pieces + 1] = string.sub(text, start, stop - 1)
    start = stop + 1
end
print(string.format("%d %d %d", count, #pieces, #pieces[#pieces]))
