# Memory: a CSV file of 500,000 lines held as a list of lists of strings. The runner writes
# bench-data.csv beside a copy of this script and runs it from there.
rows = []
with open("bench-data.csv") as f:
    for line in f.read().splitlines():
        rows.append(line.split(","))
fields = 0
for row in rows:
    fields = fields + len(row)
print(len(rows), fields, rows[-1][-1])
