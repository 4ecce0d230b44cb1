"""binary-trees in Python 3: nodes are objects with __slots__."""
import sys

MODULUS = 1_000_000_007


class Node:
    __slots__ = ("left", "right")

    def __init__(self, left, right):
        self.left = left
        self.right = right


def bottom_up(depth):
    if depth > 0:
        return Node(bottom_up(depth - 1), bottom_up(depth - 1))
    return Node(None, None)


def check(t):
    return 1 if t.left is None else 1 + check(t.left) + check(t.right)


def mix(total, x):
    return (total * 31 + x) % MODULUS


def main():
    min_depth = 4
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 18
    max_depth = max(min_depth + 2, n)
    acc = 0
    t = bottom_up(max_depth + 1)
    acc = mix(acc, max_depth + 1)
    acc = mix(acc, check(t))
    del t
    long_lived = bottom_up(max_depth)
    for depth in range(min_depth, max_depth + 1, 2):
        iterations = 1 << (max_depth - depth + min_depth)
        total = 0
        for _ in range(iterations):
            total += check(bottom_up(depth))
        acc = mix(acc, iterations)
        acc = mix(acc, depth)
        acc = mix(acc, total % MODULUS)
    acc = mix(acc, max_depth)
    acc = mix(acc, check(long_lived))
    print(acc)


main()
