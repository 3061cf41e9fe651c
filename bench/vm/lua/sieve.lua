-- Sieve of Eratosthenes to 10^7 over one array; prints the prime count.
local n = 10000000
local a = {}
for i = 0, n do a[i] = 0 end
local i = 2
while i * i <= n do
    if a[i] == 0 then
        for j = i * i, n, i do a[j] = 1 end
    end
    i = i + 1
end
local count = 0
for k = 2, n do
    if a[k] == 0 then count = count + 1 end
end
print(count)
