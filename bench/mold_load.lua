-- Build a mixed table of 700,000 values, write it as text in the language's own notation (a
-- table constructor) and read the text back (load). Lua has no word type: words are strings.
local names = {"alpha", "beta", "gamma", "delta"}
local b = {}
for i = 1, 140000 do
    b[#b + 1] = i
    b[#b + 1] = i + 0.25
    b[#b + 1] = "s" .. i
    b[#b + 1] = names[i % 4 + 1]
    b[#b + 1] = {i, "x"}
end

local function mold(value, out)
    local kind = type(value)
    if kind == "table" then
        out[#out + 1] = "{"
        for k = 1, #value do
            if k > 1 then out[#out + 1] = ", " end
            mold(value[k], out)
        end
        out[#out + 1] = "}"
    elseif kind == "string" then
        out[#out + 1] = string.format("%q", value)
    elseif math.type(value) == "float" then
        out[#out + 1] = string.format("%.17g", value)
    else
        out[#out + 1] = tostring(value)
    end
end

local out = {}
mold(b, out)
local text = table.concat(out)
local c = load("return " .. text)()
local total = 0
for j = 1, #c, 5 do total = total + c[j] + c[j + 4][1] end
print(string.format("%d %d %s %s", #c, total, c[699998], c[699999]))
