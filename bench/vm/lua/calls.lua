-- 10^7 calls of a library function; prints the sum of their results.
local s = 0
local abs = math.abs
for i = 0, 9999999 do
    s = s + abs(i & 7)
end
print(s)
