"""A column of a table as it is read: floats appended one at a time or as whole arrays, read
back as one array. The array grows by doubling, so a long run costs its size, not its size
squared; what has been read back is never changed, only added to."""


class Column(object):
    LOOSE_LIMIT = 1 << 16  # values appended one by one, gathered before they are stored

    def __init__(self, dtype=float):
        import numpy as np
        self.array = np.empty(0, dtype=dtype)
        self.size = 0
        self.loose = []

    def __len__(self):
        return self.size + len(self.loose)

    def append(self, value):
        self.loose.append(value)
        if len(self.loose) >= self.LOOSE_LIMIT:
            self.store()

    def extend(self, values):
        self.store()
        self.put(values)

    def reserve(self, count):
        """Room for count values in all, allocated at once (a long read that knows how much
        is coming copies nothing as it grows)."""
        import numpy as np
        self.store()
        if count > len(self.array):
            grown = np.empty(count, dtype=self.array.dtype)
            grown[:self.size] = self.array[:self.size]
            self.array = grown

    def values(self):
        """The column as an array (a view: appending later leaves it as it is)."""
        self.store()
        return self.array[:self.size]

    def store(self):
        if self.loose:
            values, self.loose = self.loose, []
            self.put(values)

    def put(self, values):
        import numpy as np
        count = len(values)
        if self.size + count > len(self.array):
            grown = np.empty(max(2 * len(self.array), self.size + count, 1024),
                             dtype=self.array.dtype)
            grown[:self.size] = self.array[:self.size]
            self.array = grown
        self.array[self.size:self.size + count] = values
        self.size += count
