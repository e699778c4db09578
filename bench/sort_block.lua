-- Fill a table with 1,000,000 integers of a linear congruential sequence, sort it and pick every
-- 1000th.
local b = {}
local n = 12345
for i = 1, 1000000 do
    n = (n * 1103515245 + 12345) % 2147483648
    b[#b + 1] = n
end
table.sort(b)
local total = 0
local i = 1
while i <= #b do
    total = total + b[i]
    i = i + 1000
end
print(string.format("%d %d %d %d", #b, b[1], b[#b], total))
