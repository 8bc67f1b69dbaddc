// Preloaded into the packaged program, which tells nothing of itself: counts
// its frames as they reach SDL_RenderPresent and writes the test build's
// lines for them, "counts at T s: N flips" every 60 and, as the renderer that
// showed them goes, "video: N flips, renderer NAME".
#include <SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

unsigned long long flips = 0;
SDL_Renderer* showing = nullptr;
char renderer[32] = "none";

void say(const char* line, int n) {
  if (n > 0 && write(STDERR_FILENO, line, static_cast<std::size_t>(n)) < 0) return;
}

}  // namespace

extern "C" void SDL_RenderPresent(SDL_Renderer* r) {
  static const auto real = next<void (*)(SDL_Renderer*)>("SDL_RenderPresent");
  static const auto counter = next<Uint64 (*)()>("SDL_GetPerformanceCounter");
  static const auto frequency = next<Uint64 (*)()>("SDL_GetPerformanceFrequency");
  static const auto info = next<int (*)(SDL_Renderer*, SDL_RendererInfo*)>("SDL_GetRendererInfo");
  real(r);
  if (r != showing) {
    showing = r;
    SDL_RendererInfo i;
    if (info(r, &i) == 0) std::snprintf(renderer, sizeof renderer, "%s", i.name);
  }
  if (++flips % 60 != 0) return;
  char line[96];
  say(line,
      std::snprintf(line, sizeof line, "amberquillon: counts at %.3f s: %llu flips\n",
                    static_cast<double>(counter()) / static_cast<double>(frequency()), flips));
}

extern "C" void SDL_DestroyRenderer(SDL_Renderer* r) {
  static const auto real = next<void (*)(SDL_Renderer*)>("SDL_DestroyRenderer");
  if (r && r == showing) {
    char line[96];
    say(line, std::snprintf(line, sizeof line, "amberquillon: video: %llu flips, renderer %s\n",
                            flips, renderer));
    showing = nullptr;
  }
  real(r);
}
