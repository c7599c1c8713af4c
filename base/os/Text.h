// Small text helpers that every layer shares: trimming blanks off both ends,
// and wiping texts that held a secret or a decrypted value before their
// memory goes back. Stateless; any thread may call them on its own texts.
#pragma once

#include <cstddef>
#include <string>

namespace zel::os {

// The blanks of the C locale's isspace, whatever locale the host has set.
constexpr const char* kAsciiBlanks = " \t\n\v\f\r";

// The text without the given blanks at either end; "" when it holds nothing else.
std::string trimmed(const std::string& text, const char* blanks = kAsciiBlanks);

// Overwrites every byte the text holds, also those past its end, in a way
// the compiler keeps although the text is about to go: for a text that held
// a secret, before its memory goes back.
void wipeText(std::string& ioText);

// ioText becomes the inLength bytes at inData; its old buffer is wiped
// first, so what it held is not left in freed memory.
void assignWiped(std::string& ioText, const char* inData, std::size_t inLength);

// Appends the inLength bytes at inData. When the buffer must grow, the text
// moves to a larger one and the old one is wiped before it goes, so a text
// built piece by piece leaves no partial copies in freed memory.
void appendWiped(std::string& ioText, const char* inData, std::size_t inLength);

// Wipes the texts it names when it goes, on every road out of their scope:
// `const WipedOnExit wiped{&a, &b};`. The texts must outlive it.
template <std::size_t Count>
class WipedOnExit {
 public:
  template <class... Texts>
  explicit WipedOnExit(Texts*... inTexts) : texts{inTexts...} {}
  ~WipedOnExit() {
    for (std::string* text : texts) wipeText(*text);
  }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  std::string* texts[Count];  // the texts wiped
};
template <class... Texts>
WipedOnExit(Texts*...) -> WipedOnExit<sizeof...(Texts)>;

}  // namespace zel::os
