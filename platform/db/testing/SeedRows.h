// The rows the seed programs of the dataset engines save (tests/fuzz/<X>Seeds.cpp), on the benchmark
// schema (BenchmarkSchema.h). Part of the db testing kit.
#pragma once

#include "platform/db/DB.h"

// Appends and posts three fixed rows: Chinese names and addresses, memos, a null ContactName in the
// second row and a null Comment in the third.
void AppendSeedRows(TDataSet& DataSet);
