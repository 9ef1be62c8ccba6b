// Loads a MIDI file the way libfluidsynth's own player does, and nothing
// more: fluid_player_add, then fluid_player_play on a synthesizer without
// sound font or audio driver, whose first 64 frames make the player load the
// whole file. Prints the song's length in ticks: fluid_load FILE
#include <fluidsynth.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  fluid_settings_t* settings = new_fluid_settings();
  // The player's clock is the synthesizer's sample count: no timer thread.
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  fluid_synth_t* synth = new_fluid_synth(settings);
  fluid_player_t* player = new_fluid_player(synth);
  int status = 1;
  if (fluid_player_add(player, argv[1]) == FLUID_OK && fluid_player_play(player) == FLUID_OK) {
    float left[64], right[64];
    fluid_synth_write_float(synth, 64, left, 0, 1, right, 0, 1);
    const int ticks = fluid_player_get_total_ticks(player);
    std::printf("total_ticks=%d status=%d\n", ticks, fluid_player_get_status(player));
    status = ticks >= 0 ? 0 : 1;
  }
  fluid_player_stop(player);
  delete_fluid_player(player);
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return status;
}
