# Download 50 MB over HTTP from a local server (its URL in BENCH_URL).
import os
import urllib.request

with urllib.request.urlopen(os.environ["BENCH_URL"]) as reply:
    data = reply.read()
print(len(data), data[0], data[-1])
