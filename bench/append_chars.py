# Append 20,000,000 characters to a string one at a time (a list of characters joined at the
# end would be another algorithm: this grows one mutable buffer as the Vemla script does).
s = bytearray()
for i in range(20000000):
    s.append(120)
print(len(s))
