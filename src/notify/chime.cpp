/*
 * Plays the built-in chime; preparing and playing both ask chime_sink for the output.
 */
#include "notify/chime.h"

#include <cstdlib>

#include "platform/sound.h"

namespace qm {

std::string chime_sink() {
  const char* v = std::getenv("QM_CHIME_SINK");
  // A variable set to empty text counts as unset.
  return v && *v ? std::string(v) : std::string("autoaudiosink");
}

void prepare_chime() { platform::prepare_sound(chime_sink()); }

void play_chime() { platform::play_wave_from_memory(kChimeWave, kChimeWaveSize, chime_sink()); }

}  // namespace qm
