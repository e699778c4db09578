local o = {x = 0, y = 0}
for i = 1, 2000000 do o.x = o.x + 1; o.y = o.x end
print(o.y)
