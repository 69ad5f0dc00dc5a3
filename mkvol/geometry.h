// How a volume of a given size is divided into allocation blocks and regions.
#pragma once

// Counts in sectors or allocation blocks.
struct volume_geometry {
    int nsecs_in_alblock;     // a: sectors per allocation block
    int nsecs_in_map;         // b: sectors of the volume bitmap
    int nalblocks;            // c: allocation blocks of the volume
    int nalblocks_in_tree;    // t: allocation blocks of each B-tree file
    int nalblocks_in_desktop; // d: allocation blocks reserved for the Desktop file
};

// The geometry of a volume whose image has nsecs_after_boot + 2 sectors (>= 100).
// Allocation block k starts at sector 3 + b + k * a; the blocks stop short of the
// alternate master directory block at the second-to-last sector.
volume_geometry compute_geometry(int nsecs_after_boot);
