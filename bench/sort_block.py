# Fill a list with 1,000,000 integers of a linear congruential sequence, sort it and pick every
# 1000th.
b = []
n = 12345
for i in range(1000000):
    n = (n * 1103515245 + 12345) % 2147483648
    b.append(n)
b.sort()
total = 0
i = 0
while i < len(b):
    total = total + b[i]
    i = i + 1000
print(len(b), b[0], b[-1], total)
