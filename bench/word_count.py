# Count 2,000,000 words of 5,000 in a dict.
words = ["w" + str(i) for i in range(1, 5001)]
counts = {}
n = 12345
for _ in range(2000000):
    n = (n * 1103515245 + 12345) % 2147483648
    w = words[n % 5000]
    counts[w] = counts.get(w, 0) + 1
top = 0
for c in counts.values():
    if c > top:
        top = c
print(len(counts), counts["w17"], top, next(iter(counts)))
