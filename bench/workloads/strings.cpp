// strings in C++: std::to_string and operator+ on std::string.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

constexpr int64_t kModulus = 1000000007;

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 10000000;
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    std::string s = std::to_string(i) + "," + std::to_string(7 * i);
    // The shortest string is "0,0", so len is at least 3 and both indexes below stay in range.
    const auto len = static_cast<int64_t>(s.size());
    // For i = 12 the string is "12,84", which adds 5 + 3 * 44 (',') + 5 * 52 ('4') = 397.
    sum = (sum + len + 3 * static_cast<unsigned char>(s[len / 2]) +
           5 * static_cast<unsigned char>(s[len - 1])) %
          kModulus;
  }
  std::printf("%lld\n", static_cast<long long>(sum));
  return 0;
}
