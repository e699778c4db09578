# Build a 300,000-element list of integers (the same linear congruential sequence as the Vemla
# script) and sort it.
b = []
n = 12345
for i in range(300000):
    n = (n * 1103515245 + 12345) % 2147483648
    b.append(n)
b.sort()
print(b[0], b[-1], len(b))
