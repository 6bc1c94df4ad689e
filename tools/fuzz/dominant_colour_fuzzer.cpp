// The dominant colour counted from a texture's stored pixels must be what decoding it with
// to_rgba8 and counting the RGBA8 pixels gives, colour, evidence and failure alike, with the
// SSE2 kernels and with the AVX2 ones where the processor has them. The texture is drawn from
// the input as to_rgba8_fuzzer draws it, so that target's seeds serve.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "file_type/texture.h"
#include "fuzz_input.h"
#include "surface_colours/dominant_colour.h"
#include "surface_colours/instruction_set.h"

namespace {

// A flag bit that to_rgba8_fuzzer leaves unused: the stored pixels are the rest of the input
// repeated until they fill 4 * width * height bytes, at most kMaxRepeated. Inputs stay short;
// this way they also make large images, of one colour or a few, which reach the kernels that
// only large images take.
constexpr std::uint8_t kRepeatPixels = 0x80;
constexpr std::uint64_t kMaxRepeated = std::uint64_t{1} << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const dat::fuzz::InputCopy input(data, size);
  dat::fuzz::Draw draw(input.view());
  auto [texture, flags, palette_id, palette] = dat::fuzz::draw_texture(draw);
  if ((flags & kRepeatPixels) != 0 && !texture.source_data.empty()) {
    const std::uint64_t wanted = std::min(kMaxRepeated, std::uint64_t{static_cast<std::uint32_t>(texture.width)} *
                                                            static_cast<std::uint32_t>(texture.height) * 4);
    const std::size_t pattern = texture.source_data.size();
    while (texture.source_data.size() < wanted) {
      texture.source_data.push_back(texture.source_data[texture.source_data.size() % pattern]);
    }
    texture.length = static_cast<std::int32_t>(texture.source_data.size());
  }

  if (dat::fuzz::slow_block_image(texture)) return 0;

  const auto provider = [&](int& calls) {
    return [&](std::uint32_t id) -> std::expected<dat::Palette, std::string> {
      if (++calls > 1 || id != palette_id) std::abort();
      if ((flags & dat::fuzz::kProviderFails) != 0) return std::unexpected("palette fetch failed on purpose");
      return palette;
    };
  };
  int decoding_calls = 0;
  const auto rgba = texture.to_rgba8(provider(decoding_calls));
  for (const auto set : {huemark::InstructionSet::Sse2, huemark::InstructionSet::Avx2}) {
    huemark::cap_kernel_instruction_set(set);
    int counting_calls = 0, evidence_calls = 0;
    const auto colour = huemark::dominant_colour_of_texture(texture.view(), provider(counting_calls));
    const auto evidence = huemark::dominant_colour_of_texture_with_evidence(texture, provider(evidence_calls));
    if (counting_calls != decoding_calls || evidence_calls != decoding_calls) std::abort();
    if (colour.has_value() != rgba.has_value() || evidence.has_value() != rgba.has_value()) std::abort();
    if (!rgba) {
      if (colour.error().debug() != rgba.error().debug() || evidence.error().debug() != rgba.error().debug()) {
        std::abort();
      }
      continue;
    }
    if (*colour != huemark::dominant_colour(*rgba)) std::abort();
    if (*evidence != huemark::dominant_colour_with_evidence(*rgba)) std::abort();
    if (evidence->colour != *colour) std::abort();
  }
  return 0;
}
