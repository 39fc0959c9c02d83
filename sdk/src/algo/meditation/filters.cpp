/*
 * Each shared filter is built once, on first call, as a function-local static whose initialisation
 * C++ makes thread-safe.
 */
#include "algo/meditation/filters.hpp"

namespace tolvo_sdk::algo {

const SosFiltFilt& meditation_bandpass_filter() {
    static const SosFiltFilt filter(MEDITATION_BANDPASS);
    return filter;
}

const SosFiltFilt& meditation_bandstop_filter() {
    static const SosFiltFilt filter(MEDITATION_BANDSTOP);
    return filter;
}

}  // namespace tolvo_sdk::algo
