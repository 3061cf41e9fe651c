-- 10^8 integer additions; prints the 32-bit sum.
local s = 0
for i = 1, 100000000 do
    s = s + i
end
print(s & 0xFFFFFFFF)
