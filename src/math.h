// Vectors, the random generator, real-to-count conversions and the number formatter.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessivar {

// Three 64-bit components: positions, normals and directions.
struct Vector3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  constexpr Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector3 operator-() const { return {-x, -y, -z}; }
  constexpr Vector3 operator*(double s) const { return {x * s, y * s, z * s}; }
  constexpr Vector3& operator+=(const Vector3& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  constexpr Vector3& operator-=(const Vector3& o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  constexpr Vector3& operator*=(double s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  constexpr double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr bool operator==(const Vector3&) const = default;
};

constexpr Vector3 operator*(double s, const Vector3& v) { return v * s; }
constexpr double dot(const Vector3& a, const Vector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
constexpr double squared_norm(const Vector3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
inline double norm(const Vector3& v) { return std::sqrt(squared_norm(v)); }
inline double distance(const Vector3& a, const Vector3& b) { return norm(a - b); }
inline bool is_finite(const Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// v / |v| when 1 / |v| is finite and above 0, else the zero vector (zero length, infinite or
// NaN components). Callers test for the zero vector rather than for failure.
inline Vector3 normalized(const Vector3& v) {
  const double r = 1.0 / norm(v);
  if (std::isfinite(r) && r > 0.0) return v * r;
  return {};
}

// The library's random generator (standard SplitMix64); the caller owns the state.
struct SplitMix64 {
  std::uint64_t state = 0;

  std::uint64_t next() {
    state += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // A value in [0, 1): the top 53 bits times 2^-53.
  double next_unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // A value in [0, bound); bound 0 gives 0.
  std::uint64_t next_below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

  // Fisher–Yates, from the last element down.
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
      const std::size_t j = static_cast<std::size_t>(next_below(i));
      std::swap(items[i - 1], items[j]);
    }
  }
};

// A key whose signed order is the total order of 64-bit floats: negative NaN < -inf < ... <
// -0 < +0 < ... < +inf < positive NaN. Sorting by it gives a defined order for any values.
constexpr std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ 0x7fffffffffffffff : bits;
}

// Nearest whole number, halves away from zero: trunc(x + s × 0.49999999999999994) with s the
// sign bit of x, so 0.49999999999999994 itself is not rounded up. NaN and infinities pass.
double round_half_away_real(double value);

// round_half_away_real as a whole number. NaN gives 0; out of range saturates.
std::int64_t round_half_away(double value);

// Truncation toward zero as a whole number. NaN gives 0; out of range saturates.
std::int64_t saturating_whole(double value);
std::int32_t round_half_away_i32(double value);

// The nearest whole count, halves away from zero, saturating like saturating_count.
std::uint64_t round_count(double value);

// Truncation toward zero; NaN and negative values give 0, values beyond the range the largest.
std::uint64_t saturating_count(double value);

// The shortest decimal text that reads back as the same 64-bit value, never in exponent
// form: "-0" for negative zero, "inf", "-inf" and "NaN". Every message that prints a real
// uses it.
std::string format_real(double value);

// The same for a 32-bit float: the shortest text that reads back as the same 32-bit value.
std::string format_real32(float value);

// Three significant figures, written by format_real: a length in a message, not a value to
// read back.
std::string three_figures(double value);

}  // namespace tessivar
