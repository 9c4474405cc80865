# Two modules that declare each other.
set(OPS_MODULES "base/low;base/high")
set(OPS_MODULE_DEPS_base_low "base/high")
set(OPS_MODULE_DEPS_base_high "base/low")
