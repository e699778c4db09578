# Count the words of a 1,000,000-word text by finding each space and copying the word before it,
# then split the text at its spaces (the same text, built the same way, as parse_words.vm).
vocabulary = ["alpha", "be", "crisp", "delta", "e", "foxtrot", "golf", "hotel", "in", "juliet"]
parts = []
for i in range(1, 1000001):
    parts.append(vocabulary[i % 10])
    parts.append(" ")
text = "".join(parts)
count = 0
pos = 0
while True:
    end = text.find(" ", pos)
    if end < 0:
        break
    w = text[pos:end]
    pos = end + 1
    count += 1
pieces = text.split(" ")
print(count, len(pieces), len(pieces[-1]))
