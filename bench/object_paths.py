class O:
    def __init__(self):
        self.x = 0
        self.y = 0
o = O()
for i in range(2000000):
    o.x = o.x + 1
    o.y = o.x
print(o.y)
