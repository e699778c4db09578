# Hold a 500,000-line CSV file as a list of lists of field strings (peak memory and time), as the
# Vemla script does.  The file is written first when it is missing (the same lines as the Vemla
# script writes), so time a second run.
import os

path = "/tmp/vemla-bench-500k.csv"
if not os.path.exists(path):
    with open(path, "w") as f:
        for i in range(1, 500001):
            f.write(f"{i},item-{i},{i * 7 % 1000},{str(i % 3 == 0).lower()}\n")
with open(path) as f:
    lines = f.read().splitlines()
rows = [line.split(",") for line in lines]
print(len(rows), rows[-1])
