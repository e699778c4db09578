# Sum the integers 1 to 15,000,000 in a counted loop.
total = 0
for i in range(1, 15000001):
    total = total + i
print(total)
