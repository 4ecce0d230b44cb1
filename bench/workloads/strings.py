"""strings in Python 3: str() and + on str."""
import sys

MODULUS = 1_000_000_007


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    acc = 0
    for i in range(n):
        s = str(i) + "," + str(7 * i)
        n_units = len(s)
        acc = (acc + n_units + 3 * ord(s[n_units // 2]) + 5 * ord(s[n_units - 1])) % MODULUS
    print(acc)


main()
