// How a wire type names its JSON members: one descriptor per member, listed in the order the
// members are written. The reader and writer in wire_json.hpp walk these lists, so a type's keys,
// order and omission rules are stated once.
#pragma once

#include <tuple>

namespace tessaline::ledger::wire {

enum class Omit : bool {
  // Always written.
  Never,
  // Left out when empty, false, zero or absent.
  WhenEmpty,
};

template <class Owner, class Member, Omit Rule>
struct Field {
  static constexpr Omit omit = Rule;
  const char* key;
  Member Owner::*member;
};

template <class Owner, class Member>
constexpr Field<Owner, Member, Omit::Never> Always(const char* key, Member Owner::*member) {
  return {key, member};
}

template <class Owner, class Member>
constexpr Field<Owner, Member, Omit::WhenEmpty> OmitEmpty(const char* key, Member Owner::*member) {
  return {key, member};
}

}  // namespace tessaline::ledger::wire
