-- String building: 1000 times, append the numbers 0..999 to an empty string;
-- prints the total length built.
local total = 0
for k = 1, 1000 do
    local s = ""
    for i = 0, 999 do
        s = s .. i
    end
    total = total + #s
end
print(total)
