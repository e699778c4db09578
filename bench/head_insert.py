# Insert 20,000 values at the head of a list of 1,000,000, then remove 5,000 there.
b = []
for i in range(1, 1000001):
    b.append(i)
for i in range(1, 20001):
    b.insert(0, i)
for _ in range(5000):
    del b[0]
print(len(b), b[0], b[15000], b[-1])
