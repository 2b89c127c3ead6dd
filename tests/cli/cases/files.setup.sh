# A script, a text file and an empty file beside the scene the case saves,
# and a folder.
printf 'document 25\nobject Cube\n' >script.bvs
printf 'shopping: milk, bread\n' >notes.txt
: >empty.bvscene
mkdir sub
