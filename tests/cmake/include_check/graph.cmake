# A two-module graph where base/high may use base/low, and not the other way round.
set(OPS_MODULES "base/low;base/high")
set(OPS_MODULE_DEPS_base_low "")
set(OPS_MODULE_DEPS_base_high "base/low")
