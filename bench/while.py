n = 0
while n < 3000000:
    n = n + 1
print(n)
