# Clips of the downscale colour test: one 4K and one 8K frame each, tagged BT.709
# as phones tag them. A colour chart (testsrc2 at 60 % saturation, so that no
# colour leaves the RGB cube and the full picture's mean is not clipped) and a
# fine 6-pixel grid, which aliases when a downscale picks pixels instead of
# averaging them.
DSC_X264=(-c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p -colorspace bt709
  -color_primaries bt709 -color_trc bt709)
DSC_GRID="drawgrid=w=6:h=6:t=3:c=0xc0a060"

mk dsc_chart_4k.mp4 -f lavfi -i testsrc2=size=3840x2160:rate=25:duration=0.04,hue=s=0.6 "${DSC_X264[@]}"
mk dsc_chart_8k.mp4 -f lavfi -i testsrc2=size=7680x4320:rate=25:duration=0.04,hue=s=0.6 "${DSC_X264[@]}"
mk dsc_grid_4k.mp4 -f lavfi -i "color=c=0x4060a0:s=3840x2160:d=0.04,$DSC_GRID" "${DSC_X264[@]}" -crf 30
mk dsc_grid_8k.mp4 -f lavfi -i "color=c=0x4060a0:s=7680x4320:d=0.04,$DSC_GRID" "${DSC_X264[@]}" -crf 30
