#!/usr/bin/env bash
# Builds the NTFS benchmark volume: 200,000 files in 2,000 leaf folders
# (20 top folders x 100 sub-folders, 100 files each) on a 3 GiB sparse image,
# then deletes 30% of the files (20 leaf folders as a whole, the rest picked at
# random), and then writes a batch of newer, larger files so that part of the
# freed clusters and MFT records is in use again.
#
# ntfs-3g puts new files into large free stretches, so on a roomy volume
# the newer files would hardly ever land in the small holes the deleted
# files left. Before the deletions, one big preallocated file
# (ntfsfallocate: clusters marked in use, nothing written, the image stays
# sparse) therefore takes all the free space but a small reserve; the newer
# files are larger than that reserve and have to reuse freed clusters.
#
# Most files are small enough to stay resident in their MFT record; about one
# in eight is 2-40 KiB and gets clusters of its own, so deleted files come in
# both "Good" and "Bad" states.
#
# The files are written through an ntfs-3g mount of the image file, by one
# perl process, in a fixed order, so the MFT record numbers and clusters come
# out the same on every run. Names, sizes, contents, modification times and the
# choice of deleted files all follow a fixed seed. Creation and MFT change
# times are the time of the run.
#
# Needs root (for the FUSE mount) and the ntfs-3g package.
#
# Usage: make_image.sh OUT.img
# An existing OUT.img newer than this script is reused as is.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 OUT.img" >&2
    exit 2
fi

out=$1
self=$(readlink -f "${BASH_SOURCE[0]}")

if [[ -f $out && $out -nt $self ]]; then
    echo "make_image: reusing $out"
    exit 0
fi

for tool in mkntfs ntfs-3g ntfsfallocate ntfsinfo ntfscat perl truncate df mountpoint umount; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make_image: '$tool' not found (packages: ntfs-3g util-linux)" >&2
        exit 1
    fi
done
if [[ $(id -u) -ne 0 ]]; then
    echo "make_image: needs root to mount the image with ntfs-3g" >&2
    exit 1
fi

# Layout knobs. Changing them changes the image, so keep them in this file:
# an edit makes the script newer than a cached image and forces a rebuild.
TOP_DIRS=20
SUB_DIRS=100
FILES_PER_DIR=100
DELETE_PERCENT=30
DELETE_WHOLE_DIRS=20    # leaf folders removed with all their files (part of the 30%)
LARGE_PERMILLE=120      # files of 2-40 KiB; the rest are 0-600 bytes (resident)
NEW_DIRS=10             # written after the deletions, on a fresh mount
NEW_FILES_PER_DIR=50    # 16-256 KiB each, about 66 MiB in all
RESERVE_MIB=24          # free space left beside the filler file before the deletions
IMAGE_SIZE=3G
CLUSTER_SIZE=4096
SEED=20240611
VOLUME_LABEL=QUENDELBNCH
# 2024-01-01 00:00:00 UTC; modification times are spread over the year before.
EPOCH=1704067200

mkdir -p "$(dirname "$out")"
work=$(mktemp -d "${TMPDIR:-/tmp}/quendel-ntfsbench.XXXXXX")
mnt=$work/mnt
mkdir "$mnt"
img="$out.partial"
ntfs_pid=

unmount() {
    if [[ -n $ntfs_pid ]]; then
        umount "$mnt" 2>/dev/null || true
        # ntfs-3g writes its last metadata after the mount is gone; wait for it.
        wait "$ntfs_pid" || true
        ntfs_pid=
    fi
}
cleanup() {
    unmount
    rm -rf "$work"
}
trap cleanup EXIT

mount_image() {
    # no_detach keeps ntfs-3g as our child, so unmount can wait for it to finish.
    ntfs-3g -o no_detach,big_writes,noatime "$img" "$mnt" >"$work/ntfs-3g.log" 2>&1 &
    ntfs_pid=$!
    for ((i = 0; i < 100; i++)); do
        mountpoint -q "$mnt" && return 0
        if ! kill -0 "$ntfs_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "make_image: ntfs-3g failed to mount $img:" >&2
    cat "$work/ntfs-3g.log" >&2
    exit 1
}

start=$SECONDS

rm -f "$img"
truncate -s "$IMAGE_SIZE" "$img"
# -T: fixed times and serial number in the fresh file system.
mkntfs -F -f -q -T -c "$CLUSTER_SIZE" -L "$VOLUME_LABEL" "$img" >/dev/null 2>&1

# One perl script does every phase; each run works out the same plan from the
# seed and carries out its own part of it. perl-base is always present on
# Debian, so no extra interpreter is needed.
plan() {
    perl - "$1" "$mnt" "$TOP_DIRS" "$SUB_DIRS" "$FILES_PER_DIR" "$DELETE_PERCENT" \
        "$DELETE_WHOLE_DIRS" "$LARGE_PERMILLE" "$NEW_DIRS" "$NEW_FILES_PER_DIR" \
        "$SEED" "$EPOCH" <<'PERL'
use strict;
use warnings;

my ($phase, $root, $tops, $subs, $per_dir, $del_pct, $whole_dirs, $large_permille,
    $new_dirs, $new_per_dir, $seed, $epoch) = @ARGV;

# Small xorshift generator: perl's own rand() differs between builds,
# this one does not.
my $state = $seed & 0xFFFFFFFF;
$state ||= 1;
sub next_u32 {
    $state ^= ($state << 13) & 0xFFFFFFFF;
    $state ^= $state >> 17;
    $state ^= ($state << 5) & 0xFFFFFFFF;
    return $state;
}
sub below { my ($n) = @_; return next_u32() % $n; }

# Byte strings in UTF-8: some names carry accents, Greek and CJK letters.
my @stems = ('Quarterly report', 'meeting notes', 'Invoice', 'holiday photo',
             'project-plan', 'Budget draft', 'letter to bank', 'scan',
             "R\xc3\xa9sum\xc3\xa9", "\xc3\x9cbersicht", "\xce\xb1\xce\xb2\xce\xb3 notes",
             "\xe6\x97\xa5\xe6\x9c\xac report");
my @exts = ('docx', 'txt', 'pdf', 'jpeg', 'xlsx', 'html', 'md', 'json', 'DAT', 'LOG');

sub write_file {
    my ($path, $size, $tag, $mtime) = @_;
    my $line = "quendel ntfs bench $tag\n";
    my $data = substr($line x (int($size / length($line)) + 1), 0, $size);
    open(my $fh, '>:raw', $path) or die "open $path: $!";
    print $fh $data or die "write $path: $!";
    close $fh or die "close $path: $!";
    utime($mtime, $mtime, $path) or die "utime $path: $!";
}

# The plan: every leaf folder and file, with sizes and times.
my (@dirs, @files);
my $serial = 0;
for my $t (0 .. $tops - 1) {
    for my $s (0 .. $subs - 1) {
        my $dir = sprintf('Area %02d/folder_%03d', $t, $s);
        push @dirs, $dir;
        for my $f (0 .. $per_dir - 1) {
            $serial++;
            my $name = sprintf('%s %d (%02d-%03d).%s', $stems[below(scalar @stems)], $serial,
                               $t, $s, $exts[below(scalar @exts)]);
            my $size = below(1000) < $large_permille ? 2048 + below(38 * 1024 + 1)
                                                     : below(601);
            my $mtime = $epoch - 86400 * 365 + below(86400 * 365);
            push @files, [$dir, $name, $size, $mtime, $serial];
        }
    }
}

# What to delete: whole leaf folders first, then random files from the rest up
# to the percentage (Fisher-Yates with the same generator).
my $n_delete = int(@files * $del_pct / 100);
my @dir_order = (0 .. $#dirs);
for (my $i = $#dir_order; $i > 0; $i--) {
    my $j = below($i + 1);
    @dir_order[$i, $j] = @dir_order[$j, $i];
}
my %gone_dir = map { $dirs[$_] => 1 } @dir_order[0 .. $whole_dirs - 1];
my @kept_idx = grep { !$gone_dir{$files[$_][0]} } 0 .. $#files;
my $n_random = $n_delete - ($whole_dirs * $per_dir);
for (my $i = $#kept_idx; $i > 0; $i--) {
    my $j = below($i + 1);
    @kept_idx[$i, $j] = @kept_idx[$j, $i];
}
my @delete_idx = sort { $a <=> $b } @kept_idx[0 .. $n_random - 1];

if ($phase eq 'create') {
    for my $t (0 .. $tops - 1) {
        my $top = sprintf('%s/Area %02d', $root, $t);
        mkdir $top or die "mkdir $top: $!";
    }
    # Folder times are set at the end of the delete phase.
    my $last_dir = '';
    for my $f (@files) {
        my ($dir, $name, $size, $mtime, $n) = @$f;
        if ($dir ne $last_dir) {
            mkdir "$root/$dir" or die "mkdir $root/$dir: $!";
            $last_dir = $dir;
        }
        write_file("$root/$dir/$name", $size, "file $n in $dir", $mtime);
    }
    printf STDERR "make_image: wrote %d files in %d folders\n", scalar @files,
        scalar @dirs + $tops;
} elsif ($phase eq 'delete') {
    for my $i (@delete_idx) {
        my ($dir, $name) = @{$files[$i]};
        unlink "$root/$dir/$name" or die "unlink $root/$dir/$name: $!";
    }
    for my $dir (sort keys %gone_dir) {
        for my $f (grep { $_->[0] eq $dir } @files) {
            unlink "$root/$dir/$f->[1]" or die "unlink $root/$dir/$f->[1]: $!";
        }
        utime($epoch, $epoch, "$root/$dir");
        rmdir "$root/$dir" or die "rmdir $root/$dir: $!";
    }
    # Every unlink and mkdir touched its folder's times; set them back so
    # that the listing is the same from run to run.
    for my $dir (grep { !$gone_dir{$_} } @dirs) {
        utime($epoch, $epoch, "$root/$dir") or die "utime $root/$dir: $!";
    }
    for my $t (0 .. $tops - 1) {
        my $top = sprintf('%s/Area %02d', $root, $t);
        utime($epoch, $epoch, $top) or die "utime $top: $!";
    }
    printf STDERR "make_image: deleted %d files (%d in %d removed folders)\n",
        scalar @delete_idx + $whole_dirs * $per_dir, $whole_dirs * $per_dir, $whole_dirs;
} elsif ($phase eq 'reuse') {
    # Newer, larger files. They outgrow the reserve, so ntfs-3g fills the
    # holes the deletions left, and takes the lowest freed MFT records.
    my $count = 0;
    my $bytes = 0;
    for my $d (0 .. $new_dirs - 1) {
        my $dir = sprintf('%s/Later %02d', $root, $d);
        mkdir $dir or die "mkdir $dir: $!";
        for my $f (0 .. $new_per_dir - 1) {
            my $size = 16 * 1024 + below(240 * 1024 + 1);
            write_file(sprintf('%s/new file %d-%03d.bin', $dir, $d, $f), $size,
                       "new file $d-$f", $epoch + below(86400 * 30));
            $count++;
            $bytes += $size;
        }
        utime($epoch, $epoch, $dir);
    }
    printf STDERR "make_image: wrote %d newer files (%d MiB) over the freed space\n",
        $count, $bytes / 1048576;
} else {
    die "unknown phase $phase";
}
PERL
}

phase_start=$SECONDS
phase_done() {
    echo "make_image: $1 took $((SECONDS - phase_start)) s"
    phase_start=$SECONDS
}

mount_image
plan create
: >"$mnt/Filler.bin"
unmount
phase_done "writing the files"

# The filler can only take clusters past the MFT zone (ntfs-3g keeps the zone
# for the MFT's own growth), so count the free ones there in $Bitmap.
info=$(ntfsinfo -m "$img" 2>/dev/null)
zone_end=$(awk -F': ' '/MFT Zone End/ { print $2; exit }' <<<"$info")
clusters=$(awk -F': ' '/Volume Size in Clusters/ { print $2; exit }' <<<"$info")
free=$(ntfscat -i 6 "$img" | perl -e '
    local $/;
    my $bitmap = <STDIN>;
    my ($from, $to) = @ARGV;
    my $free = 0;
    for my $c ($from .. $to - 1) { $free++ unless vec($bitmap, $c, 1); }
    print "$free\n";' "$zone_end" "$clusters")
filler=$((free * CLUSTER_SIZE - RESERVE_MIB * 1024 * 1024))
# One big request across the scattered free stretches fails, 128 MiB steps do
# not. ntfsfallocate exits with 0 even when it fails, so look at what it says.
step=$((128 * 1024 * 1024))
for ((offset = 0; offset < filler; offset += step)); do
    length=$((filler - offset < step ? filler - offset : step))
    said=$(ntfsfallocate -q -o "$offset" -l "$length" "$img" /Filler.bin 2>&1 || true)
    if grep -qi fail <<<"$said"; then
        echo "make_image: ntfsfallocate failed at offset $offset:" >&2
        echo "$said" >&2
        exit 1
    fi
done

mount_image
if [[ $(stat -c %s "$mnt/Filler.bin") -ne $filler ]]; then
    echo "make_image: could not preallocate $filler bytes to Filler.bin" >&2
    exit 1
fi
echo "make_image: preallocated $((filler / 1048576)) MiB to Filler.bin"
plan delete
unmount
phase_done "deleting"

mount_image
plan reuse
unmount
phase_done "writing the newer files"

mv -f "$img" "$out"
echo "make_image: wrote $out in $((SECONDS - start)) s"
