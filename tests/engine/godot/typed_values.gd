extends RefCounted
## The values of the check's step scripts, both ways. Scripts arrive in a lossless form written by the
## check's driver (ints and floats tagged, since the engine's JSON reads every number as a float); results
## leave in a form that keeps every bit: floats as their 8 bytes, packed arrays and images as their bytes,
## dictionaries as ordered entry lists. The driver compares that with `ironquay run`'s typed JSON.

const IMAGE_FORMATS := {
	"L8": Image.FORMAT_L8, "LA8": Image.FORMAT_LA8, "R8": Image.FORMAT_R8, "RG8": Image.FORMAT_RG8,
	"RGB8": Image.FORMAT_RGB8, "RGBA8": Image.FORMAT_RGBA8, "DXT1": Image.FORMAT_DXT1,
	"DXT3": Image.FORMAT_DXT3, "DXT5": Image.FORMAT_DXT5,
}


static func float_of(hex: String) -> float:
	return hex.hex_decode().decode_double(0)


static func hex_of(value: float) -> String:
	var bytes := PackedByteArray()
	bytes.resize(8)
	bytes.encode_double(0, value)
	return bytes.hex_encode()


## A script value: lookup(name) gives a variable's value for {"@var": name}.
static func decode(json: Variant, lookup: Callable) -> Variant:
	if json is Array:
		var out := []
		for item in json:
			out.append(decode(item, lookup))
		return out
	if not json is Dictionary:
		return json  # null, bool, string
	var d: Dictionary = json
	if d.has("@i"):
		return String(d["@i"]).to_int()
	if d.has("@f"):
		return float_of(d["@f"])
	if d.has("@var"):
		return lookup.call(d["@var"])
	if d.has("@d"):
		var out := {}
		for entry in d["@d"]:
			out[decode(entry[0], lookup)] = decode(entry[1], lookup)
		return out
	if d.has("@bytes"):
		return bytes_of(d["@bytes"])
	if d.has("@file"):
		return FileAccess.get_file_as_bytes(d["@file"])
	if d.has("@packed"):
		return packed_from_bytes(d["@packed"], bytes_of(d["b64"]))
	if d.has("@strings"):
		return PackedStringArray(d["@strings"])
	if d.has("@vector"):
		var c: Array = []
		for x in d["c"]:
			c.append(float_of(x))
		match d["@vector"]:
			"Vector2": return Vector2(c[0], c[1])
			"Vector3": return Vector3(c[0], c[1], c[2])
			"Vector4": return Vector4(c[0], c[1], c[2], c[3])
			"Quaternion": return Quaternion(c[0], c[1], c[2], c[3])
			"Color": return Color(c[0], c[1], c[2], c[3])
	if d.has("@image"):
		return Image.create_from_data(d["width"], d["height"], d["mipmaps"], IMAGE_FORMATS[d["@image"]],
				bytes_of(d["b64"]))
	push_error("typed_values: unknown value form %s" % JSON.stringify(d))
	return null


# The engine's base64 functions report an error on an empty input; an empty array is just "".
static func base64_of(bytes: PackedByteArray) -> String:
	return "" if bytes.is_empty() else Marshalls.raw_to_base64(bytes)


static func bytes_of(text: String) -> PackedByteArray:
	return PackedByteArray() if text.is_empty() else Marshalls.base64_to_raw(text)


static func packed_from_bytes(type: String, bytes: PackedByteArray) -> Variant:
	match type:
		"PackedByteArray": return bytes
		"PackedInt32Array": return bytes.to_int32_array()
		"PackedInt64Array": return bytes.to_int64_array()
		"PackedFloat32Array": return bytes.to_float32_array()
		"PackedFloat64Array": return bytes.to_float64_array()
		"PackedVector2Array": return bytes.to_vector2_array()
		"PackedVector3Array": return bytes.to_vector3_array()
		"PackedVector4Array": return bytes.to_vector4_array()
		"PackedColorArray": return bytes.to_color_array()
	return null


static func encode(value: Variant) -> Variant:
	match typeof(value):
		TYPE_NIL, TYPE_BOOL:
			return value
		TYPE_INT:
			return {"@i": str(value)}
		TYPE_FLOAT:
			return {"@f": hex_of(value)}
		TYPE_STRING, TYPE_STRING_NAME:
			return String(value)
		TYPE_VECTOR2, TYPE_VECTOR3, TYPE_VECTOR4, TYPE_QUATERNION, TYPE_COLOR:
			var c := []
			for i in (2 if typeof(value) == TYPE_VECTOR2 else 3 if typeof(value) == TYPE_VECTOR3 else 4):
				c.append(hex_of(value[i]))
			return {"@vector": type_string(typeof(value)), "c": c}
		TYPE_DICTIONARY:
			var entries := []
			for key in value:
				entries.append([encode(key), encode(value[key])])
			return {"@d": entries}
		TYPE_ARRAY:
			var out := []
			for item in value:
				out.append(encode(item))
			return out
		TYPE_PACKED_BYTE_ARRAY:
			return {"@packed": "PackedByteArray", "b64": base64_of(value)}
		TYPE_PACKED_INT32_ARRAY, TYPE_PACKED_INT64_ARRAY, TYPE_PACKED_FLOAT32_ARRAY, TYPE_PACKED_FLOAT64_ARRAY, \
				TYPE_PACKED_VECTOR2_ARRAY, TYPE_PACKED_VECTOR3_ARRAY, TYPE_PACKED_VECTOR4_ARRAY, \
				TYPE_PACKED_COLOR_ARRAY:
			return {"@packed": type_string(typeof(value)), "b64": base64_of(value.to_byte_array())}
		TYPE_PACKED_STRING_ARRAY:
			return {"@strings": Array(value)}
		TYPE_OBJECT:
			if value == null:
				return null
			if value is Image:
				var image: Image = value
				var format := str(image.get_format())
				for name in IMAGE_FORMATS:
					if IMAGE_FORMATS[name] == image.get_format():
						format = name
				return {"@image": format, "width": image.get_width(), "height": image.get_height(),
						"mipmaps": image.has_mipmaps(), "b64": base64_of(image.get_data())}
			return {"@object": value.get_class()}
	return {"@other": type_string(typeof(value))}
