# Object fields read and written through attributes, 8,000,000 times in a loop.
class O:
    def __init__(self):
        self.x = 0
        self.y = 0
o = O()
for _ in range(8000000):
    o.x = o.x + 1
    o.y = o.x
print(o.y)
