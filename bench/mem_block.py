# Memory: a list of 20,000,000 integers filled with append.
b = []
for i in range(1, 20000001):
    b.append(i)
print(len(b), b[-1])
