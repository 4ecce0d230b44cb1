# binary-trees in Nim; built with --mm:orc and with --mm:arc, -d:danger.
import os, strutils

type
  Node = ref object
    left, right: Node

const modulus = 1_000_000_007'i64

proc bottomUp(depth: int): Node =
  if depth > 0:
    Node(left: bottomUp(depth - 1), right: bottomUp(depth - 1))
  else:
    Node()

proc check(t: Node): int =
  if t.left == nil: 1 else: 1 + check(t.left) + check(t.right)

proc mix(sum, x: int64): int64 = (sum * 31 + x) mod modulus

proc main() =
  let minDepth = 4
  let n = if paramCount() >= 1: parseInt(paramStr(1)) else: 18
  let maxDepth = max(minDepth + 2, n)
  var sum = 0'i64
  block:
    let t = bottomUp(maxDepth + 1)
    sum = mix(sum, int64(maxDepth + 1))
    sum = mix(sum, int64(check(t)))
  let longLived = bottomUp(maxDepth)
  var depth = minDepth
  while depth <= maxDepth:
    let iterations = 1 shl (maxDepth - depth + minDepth)
    var total = 0'i64
    for i in 1 .. iterations:
      total += int64(check(bottomUp(depth)))
    sum = mix(sum, int64(iterations))
    sum = mix(sum, int64(depth))
    sum = mix(sum, total mod modulus)
    depth += 2
  sum = mix(sum, int64(maxDepth))
  sum = mix(sum, int64(check(longLived)))
  echo sum

main()
