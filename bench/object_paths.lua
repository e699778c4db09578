-- Object fields read and written through field access, 8,000,000 times in a loop.
local o = {x = 0, y = 0}
for _ = 1, 8000000 do o.x = o.x + 1; o.y = o.x end
print(o.y)
