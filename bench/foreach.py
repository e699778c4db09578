data = []
for i in range(1, 3000001):
    data.append(i)
total = 0
for x in data:
    total = total + x
print(total)
