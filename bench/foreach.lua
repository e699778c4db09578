local data = {}
for i = 1, 3000000 do data[#data + 1] = i end
local sum = 0
for _, x in ipairs(data) do sum = sum + x end
print(sum)
