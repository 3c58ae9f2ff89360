// The count of a module's live objects, behind DllCanUnloadNow: every object the module's code
// made, whether a caller created it through a class factory or the module handed it out (records
// in a collection, say), holds a token for as long as it exists.
#pragma once

#include <atomic>
#include <cstdint>

namespace kalvune::com {

class ObjectCounter {
 public:
  // Counts one live object from construction to destruction; held as a member (or a base taken
  // before the object's own), so that the count covers the object's whole life.
  class Token {
   public:
    explicit Token(ObjectCounter& counter) : counter_(counter) { counter_.live_.fetch_add(1); }
    ~Token() { counter_.live_.fetch_sub(1); }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

   private:
    ObjectCounter& counter_;
  };

  std::int32_t live() const { return live_.load(); }

 private:
  std::atomic<std::int32_t> live_{0};
};

}  // namespace kalvune::com
