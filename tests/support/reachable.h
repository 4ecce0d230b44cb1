// The objects of a test's shadow model that its program reaches: from every
// object that `is_owned(i)` says the program holds, through the object
// indices in `objects[i].targets` (negative entries are not objects).
#pragma once

#include <cstddef>
#include <vector>

namespace corvane::testing {

template <typename Objects, typename IsOwned>
std::vector<int> reachable_objects(const Objects& objects, IsOwned is_owned) {
  std::vector<char> seen(objects.size(), 0);
  std::vector<int> stack, out;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (is_owned(objects[i])) {
      seen[i] = 1;
      stack.push_back(static_cast<int>(i));
    }
  }
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    out.push_back(i);
    for (int t : objects[static_cast<size_t>(i)].targets) {
      if (t >= 0 && !seen[static_cast<size_t>(t)]) {
        seen[static_cast<size_t>(t)] = 1;
        stack.push_back(t);
      }
    }
  }
  return out;
}

}  // namespace corvane::testing
