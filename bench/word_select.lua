-- Count 2,000,000 words of 5,000 in a table (the first word counted kept apart: a table has no
-- order).
local words = {}
for i = 1, 5000 do words[i] = "w" .. i end
local counts = {}
local distinct = 0
local first = nil
local n = 12345
for _ = 1, 2000000 do
    n = (n * 1103515245 + 12345) % 2147483648
    local w = words[n % 5000 + 1]
    local c = counts[w]
    if c then
        counts[w] = c + 1
    else
        counts[w] = 1
        distinct = distinct + 1
        if not first then first = w end
    end
end
local top = 0
for _, c in pairs(counts) do
    if c > top then top = c end
end
print(string.format("%d %d %d %s", distinct, counts["w17"], top, first))
