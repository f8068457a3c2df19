extends SceneTree
## Textures kept compressed, in the engine: `godot --headless --path PROJECT -s res://texture_blocks_check.gd --
## RUN [REAL_DATA]`. For every texture of the extracted sample client (RUN/extracted) and of REAL_DATA/blp:
## a DXT one's blocks from BLPLoader.load_compressed_image, as the engine itself decodes them
## (Image.decompress), against load_image's pixels, and each of its mip levels against the file's bytes;
## any other one refused with its warning. Writes RUN/texture-blocks-results.json.

const MessageLog := preload("res://message_log.gd")
## The engine's decoder rounds the interpolated colours and alphas where load_image truncates, so a channel
## may differ by one; anything more is a different picture.
const CHANNEL_TOLERANCE := 1

var message_log := MessageLog.new()
var results: Array = []


func _initialize() -> void:
	OS.add_logger(message_log)
	var args := OS.get_cmdline_user_args()
	var run_dir: String = args[0]
	var files := {}
	collect(run_dir + "/extracted", "sample ", run_dir + "/extracted", files)
	if args.size() > 1 and not args[1].is_empty():
		collect(args[1] + "/blp", "real ", args[1] + "/blp", files)
	else:
		results.append({"name": "compressed textures, real files", "status": "skip",
				"detail": "the real-data folder is missing"})
	var blp := BLPLoader.new()
	for name in files:
		check_texture(blp, name, files[name])
	check_opaque_three_colour_block(blp)
	var out := FileAccess.open(run_dir + "/texture-blocks-results.json", FileAccess.WRITE)
	out.store_string(JSON.stringify(results, " ", false))
	out.close()
	OS.remove_logger(message_log)
	quit(0)


func collect(dir: String, prefix: String, top: String, files: Dictionary) -> void:
	for file in DirAccess.get_files_at(dir):
		if file.get_extension().to_lower() == "blp":
			files[prefix + (dir + "/" + file).trim_prefix(top + "/")] = dir + "/" + file
	for sub in DirAccess.get_directories_at(dir):
		collect(dir + "/" + sub, prefix, top, files)


func record(name: String, passed: bool, detail: String) -> void:
	results.append({"name": name, "status": "pass" if passed else "fail", "detail": detail})


func check_texture(blp: BLPLoader, name: String, path: String) -> void:
	var file := FileAccess.get_file_as_bytes(path)
	var is_dxt := file.size() >= 148 and file.decode_u8(8) == 2
	message_log.start()
	var blocks := blp.load_compressed_image(path)
	var said: Array = message_log.take()
	var decoded := blp.load_image(path)
	var label := "compressed " + name
	if decoded == null:
		record(label, blocks == null and said.size() == 1,
				"refused by both: %s" % [said] if blocks == null else "load_image refuses it, the blocks were given")
		return
	if not is_dxt:
		var expected := "BLPLoader: not DXT-compressed"
		record(label, blocks == null and said.size() == 1 and said[0][0] == "warning"
				and said[0][1].begins_with(expected), "not DXT, refused with %s" % [said])
		return
	if blocks == null or not said.is_empty():
		record(label, false, "no blocks for a DXT texture load_image decodes: %s" % [said])
		return
	var problems := []
	var format_wanted: int = {0: Image.FORMAT_DXT1, 1: Image.FORMAT_DXT3, 7: Image.FORMAT_DXT5}.get(
			file.decode_u8(10), Image.FORMAT_DXT1)
	if blocks.get_format() != format_wanted:
		problems.append("format %d, wanted %d" % [blocks.get_format(), format_wanted])
	if blocks.get_width() != decoded.get_width() or blocks.get_height() != decoded.get_height():
		problems.append("size %s, load_image's %s" % [blocks.get_size(), decoded.get_size()])
	problems.append_array(compare_levels(blocks, file))
	var picture := compare_pictures(blocks, decoded, file.decode_u8(9))
	problems.append_array(picture[0])
	record(label, problems.is_empty(), ("; ".join(problems) if not problems.is_empty() else
			"%s %dx%d, %d mip levels as stored; the engine's decode %s" % [
				["DXT1", "DXT3", "DXT5"][[Image.FORMAT_DXT1, Image.FORMAT_DXT3, Image.FORMAT_DXT5].find(
					blocks.get_format())], blocks.get_width(), blocks.get_height(),
				blocks.get_mipmap_count() + 1, picture[1]]))


## Each level of the Image is the file's bytes at that level's offset in the header's table.
func compare_levels(blocks: Image, file: PackedByteArray) -> Array:
	var problems := []
	var data := blocks.get_data()
	var levels := blocks.get_mipmap_count() + 1 if blocks.has_mipmaps() else 1
	for level in levels:
		var begin := blocks.get_mipmap_offset(level)
		var end := data.size() if level == levels - 1 else blocks.get_mipmap_offset(level + 1)
		var at := file.decode_u32(20 + 4 * level)
		if data.slice(begin, end) != file.slice(at, at + end - begin):
			problems.append("mip level %d differs from the file's bytes at %d" % [level, at])
	return problems


## [problems, summary]: the engine's decode of mip 0 against load_image's RGBA8 pixels.
func compare_pictures(blocks: Image, decoded: Image, alpha_depth: int) -> Array:
	var engine := blocks.duplicate() as Image
	engine.clear_mipmaps()
	var error := engine.decompress()
	if error != OK or engine.is_compressed():
		return [["the engine did not decompress it (error %d)" % error], ""]
	var format_after := engine.get_format()
	engine.convert(Image.FORMAT_RGBA8)
	var a := engine.get_data()
	var b := decoded.get_data()
	if a.size() != b.size():
		return [["decoded sizes %d and %d" % [a.size(), b.size()]], ""]
	var largest := 0
	var over := 0
	var alpha_only := 0
	for i in range(0, a.size(), 4):
		var pixel_largest := 0
		for c in 3:
			pixel_largest = maxi(pixel_largest, absi(a[i + c] - b[i + c]))
		var alpha_difference := absi(a[i + 3] - b[i + 3])
		# An opaque DXT1 texture (alpha depth 0) shows its three-colour blocks' fourth colour as opaque
		# black; an engine that decodes it transparent differs there in alpha alone.
		if alpha_depth == 0 and pixel_largest == 0 and a[i] == 0 and a[i + 1] == 0 and a[i + 2] == 0 \
				and alpha_difference == 255 and b[i + 3] == 255:
			alpha_only += 1
			alpha_difference = 0
		pixel_largest = maxi(pixel_largest, alpha_difference)
		largest = maxi(largest, pixel_largest)
		if pixel_largest > CHANNEL_TOLERANCE:
			over += 1
	var summary := "(format %d) differs from load_image's pixels by at most %d a channel" % [format_after, largest]
	if alpha_only > 0:
		summary += ", %d opaque-black pixels transparent" % alpha_only
	if over > 0:
		return [["%d pixels differ by more than %d %s" % [over, CHANNEL_TOLERANCE, summary]], summary]
	return [[], summary]


## An opaque DXT1 texture (alpha depth 0) of one three-colour block (first endpoint below the second) whose
## every pixel is the fourth colour: load_image shows opaque black; says what the engine's decode shows.
func check_opaque_three_colour_block(blp: BLPLoader) -> void:
	var file := PackedByteArray()
	file.resize(148 + 8)
	file.encode_u32(0, 0x32504C42)  # "BLP2"
	file.encode_u32(4, 1)
	file.encode_u8(8, 2)  # DXT, alpha depth 0, alpha encoding 0: DXT1
	file.encode_u32(12, 4)
	file.encode_u32(16, 4)
	file.encode_u32(20, 148)
	file.encode_u32(84, 8)
	file.encode_u16(148, 0x001F)  # blue, below red
	file.encode_u16(150, 0xF800)
	file.encode_u32(152, 0xFFFFFFFF)  # index 3 everywhere
	var decoded := blp.load_image_from_bytes(file)
	var blocks := blp.load_compressed_image_from_bytes(file)
	if decoded == null or blocks == null:
		record("compressed opaque DXT1 three-colour block", false, "not loaded")
		return
	blocks.decompress()
	blocks.convert(Image.FORMAT_RGBA8)
	var ours := decoded.get_pixel(0, 0)
	var engine := blocks.get_pixel(0, 0)
	record("compressed opaque DXT1 three-colour block", ours.r8 == engine.r8 and ours.g8 == engine.g8
			and ours.b8 == engine.b8 and ours.a8 == 255,
			"load_image (%d, %d, %d, %d), the engine's decode (%d, %d, %d, %d)" % [ours.r8, ours.g8, ours.b8,
				ours.a8, engine.r8, engine.g8, engine.b8, engine.a8])
