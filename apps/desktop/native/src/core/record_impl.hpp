#pragma once
// Implementation of core/record.hpp (being written).
