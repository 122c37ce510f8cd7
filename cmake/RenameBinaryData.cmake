foreach(index RANGE 1 ${COUNT})
    file(RENAME "${FOLDER}/BinaryData${index}.cpp" "${FOLDER}/${PREFIX}${index}.cpp")
endforeach()
