-- 10^8 integer additions as a while loop, like the assembled program;
-- prints the 32-bit sum.
local s = 0
local i = 1
while i <= 100000000 do
    s = s + i
    i = i + 1
end
print(s & 0xFFFFFFFF)
