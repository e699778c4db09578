# Append 20,000,000 integers to a list one at a time (peak memory and time), as the Vemla
# script does.
b = []
for i in range(1, 20000001):
    b.append(i)
print(len(b))
