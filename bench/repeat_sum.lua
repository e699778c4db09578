-- Sum the integers 1 to 15,000,000 in a counted loop.
local sum = 0
for i = 1, 15000000 do sum = sum + i end
print(sum)
