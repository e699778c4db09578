-- Append 20,000,000 characters one at a time. Lua strings are immutable, so the growing buffer
-- is a table of one-character pieces joined once at the end (Lua's own string-buffer idiom).
local t = {}
for i = 1, 20000000 do t[i] = "x" end
local s = table.concat(t)
print(#s)
