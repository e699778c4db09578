# Append 1,000,000 characters to a string one at a time (a list of characters joined at the
# end would be another algorithm: this grows one mutable buffer as the Vemla script does).
s = bytearray()
for i in range(1000000):
    s.append(ord("x"))
print(len(s))
