// The sort of a text's terms before the term index files them: ascending
// byte order (std::string_view's operator<), repeats side by side, the very
// order std::sort of the views leaves.
//
// A text's terms are short and most differ within their first bytes, so
// each is compared first by its first eight bytes as one big-endian number
// (zero-padded), which orders them as their bytes do; only terms whose
// first eight bytes are equal are compared further. A comparison of views
// calls memcmp each time: a fifth of a text's insert went there.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "index/doc_term_places.h"

namespace vesk {

void sort_terms(std::span<std::string_view> terms);
// The same for terms held as strings (the bulk build's), which are moved
// into their places.
void sort_terms(std::span<std::string> terms);

// A document's (term number, place) pairs in ascending term number, the
// numbers distinct: a short list is placed by counted ranks, as its terms
// are, rather than by comparisons that mispredict.
void sort_by_term(std::span<DocTermPlaces::TermAt> places);

}  // namespace vesk
