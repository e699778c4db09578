# Build a mixed list of 700,000 values, write it as text and read the text back. The text form
# is JSON, CPython's usual data notation with a reader in C (repr read back with ast.literal_eval
# is about ten times slower and would flatter Vemla). JSON has no word type: words are strings.
import json
names = ["alpha", "beta", "gamma", "delta"]
b = []
for i in range(1, 140001):
    b.append(i)
    b.append(i + 0.25)
    b.append("s" + str(i))
    b.append(names[i % 4])
    b.append([i, "x"])
text = json.dumps(b)
c = json.loads(text)
total = 0
for j in range(0, len(c), 5):
    total = total + c[j] + c[j + 4][0]
print(len(c), total, c[699997], c[699998])
