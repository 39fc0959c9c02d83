#pragma once
// The zero-phase preprocessing designs of the meditation model: fourth-order Butterworth
// filters at 256 Hz as second-order sections.

#include <array>

#include "algo/meditation/sos_filtfilt.hpp"

namespace tolvo_sdk::algo {

using MeditationDesign = std::array<SosSection, 4>;

// Band-pass 2 to 45 Hz and band-stop 48 to 52 Hz (mains), as SciPy's
// butter(4, band, btype, fs=256, output='sos') gives them, section order and gain placement
// included; tests/python/test_algo_filters.py checks them against it.
inline constexpr MeditationDesign MEDITATION_BANDPASS = {{
    {{0.02673676648071703, 0.05347353296143406, 0.02673676648071703},
     {1.0, -0.5647825465540557, 0.11969157853121684}},
    {{1.0, 2.0, 1.0}, {1.0, -0.6950750058175229, 0.5184281365737564}},
    {{1.0, -2.0, 1.0}, {1.0, -1.9058208231059401, 0.90847010711323}},
    {{1.0, -2.0, 1.0}, {1.0, -1.962830819062848, 0.9652470934312863}},
}};

inline constexpr MeditationDesign MEDITATION_BANDSTOP = {{
    {{0.8795613790064438, -0.5933453184674295, 0.8795613790064438},
     {1.0, -0.6110117503992641, 0.9126362671438814}},
    {{1.0, -0.6745922827326444, 1.0}, {1.0, -0.6791783724905166, 0.9137559992715938}},
    {{1.0, -0.6745922827326444, 1.0}, {1.0, -0.5768119255441488, 0.9625810949082857}},
    {{1.0, -0.6745922827326444, 1.0}, {1.0, -0.7448529029446495, 0.9637558131969012}},
}};

// Built on first use (steady states solved once) and shared by every device.
const SosFiltFilt& meditation_bandpass_filter();
const SosFiltFilt& meditation_bandstop_filter();

}  // namespace tolvo_sdk::algo
